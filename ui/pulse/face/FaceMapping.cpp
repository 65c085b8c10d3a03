// The face panel's mapping of tracked dof values onto blend-shape activations:
// the record per actor, the per-frame update, the edits of scales and offsets
// and their way back into the skeleton's dof map and the settings store.
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/widgets/VellimSlider.h"
#include "common/widgets/VellimSpinBox.h"
#include "core/mesh/Character.h"
#include "core/mesh/MeshBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimMutex.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "face/CWPluginFace.h"
#include "face/FaceWidget.h"

// What the panel needs of one actor, copied under the shot's actor lock.
struct CWPluginFace::ActorView {
    // Stays -1 until copyActors() fills in the shot's actor id.
    int id = -1;
    std::shared_ptr<Skeleton> skeleton;
    // Null when the actor has no character; addActorFace() then falls back to the default model.
    std::shared_ptr<MeshBuffer> mesh;
    int mode = 0;
    // A copy of the values, not a view into the shot, so it can be read after the lock is released
    // even while new poses arrive.
    std::vector<float> pose;
};

namespace {

std::vector<CWPluginFace::ActorView> copyActors(Shot& shot);

// Doubles as the bounds check for reading the pose at dofIndices[i]. The index was looked up on
// the skeleton when the record was built, so it says nothing about how long the pose of this
// moment is.
bool validShape(const ActorFace& e, size_t i, size_t poseSize) {
    return e.dofIndices[i] >= 0 && e.jointIndices[i] >= 0 && size_t(e.dofIndices[i]) < poseSize;
}

// An inert shape gives 0 whatever its offset is. Otherwise a dof value of 0.5 with scale 1.5 and
// offset 0.1 gives 0.85, while 0.9 with scale 2.5 gives 2.25 and is cut to 2. Only the upper end
// is limited, so a negative offset can make the result negative.
float activation(const ActorFace& e, size_t i, const std::vector<float>& v, float scale, float offset) {
    if (!validShape(e, i, v.size())) return 0.0f;
    const float x = v[size_t(e.dofIndices[i])] * scale + offset;
    return std::min(x, CWPluginFace::MAX_ACTIVATION);
}

// The joint a shape's dof drives, when it still is a one-term joint of that dof.
Joint* shapeJoint(Skeleton& s, const ActorFace& e, size_t i) {
    const int j = e.jointIndices[i];
    // The index comes from the time the record was built, so it is checked against the skeleton as
    // it is now. Callers take null as "leave the skeleton alone".
    if (j < 0 || j >= s.getNumJoints() || e.dofIndices[i] < 0) return nullptr;
    Joint& joint = s.joints[size_t(j)];
    // Callers write influences[0] without a further check, so this test is also what guarantees
    // that the element exists.
    if (joint.influences.size() != 1) return nullptr;
    return &joint;
}

int selectedActorId() {
    try {
        // A lookup that throws counts as no selection, the same -1 that selectedFaceActor() tests
        // for.
        return NamedFlags::instance().getInt("skeletons/selected");
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

std::string CWPluginFace::formatScales(const std::array<float, 52>& scales) {
    std::string out;
    char buf[32];
    for (size_t i = 0; i < scales.size(); ++i) {
        // "%g" keeps six significant digits and drops trailing zeros, so the scales 1.25, 1 and
        // 0.8 become "1.25,1,0.8"; the rounding also hides the float's inexact tail after the
        // widening to double.
        std::snprintf(buf, sizeof buf, "%g", double(scales[i]));
        if (i) out += ",";
        out += buf;
    }
    return out;
}

void CWPluginFace::restoreScales(const std::string& text) {
    // An empty list stores nothing: reading it as one empty entry would put the
    // first slider to 0, which the next edit would then store.
    if (text.empty()) return;
    const std::vector<std::string> tokens = tokenizeString(text, ",");
    // Bounded by both sides: a longer list has its surplus ignored, a shorter one leaves the
    // remaining sliders as they are.
    const size_t n = std::min(tokens.size(), valueSliders.size());
    for (size_t i = 0; i < n; ++i) {
        // Sliders hold whole hundredths: "1.25" becomes 125, and "0.755" becomes 75.5 and then 75.
        const double v = std::atof(tokens[i].c_str()) * 100.0;
        valueSliders[i]->setValueBlocked(static_cast<int>(v), true);
    }
}

std::shared_ptr<FaceWidget> CWPluginFace::makeView(const std::shared_ptr<MeshBuffer>& mesh) {
    // With a data pane the view is its Qt child and also held by the shared pointer, so two owners
    // could delete it; the deleter below settles which one does.
    auto* view = new FaceWidget(interface ? interface->dataArea : nullptr, mesh);
    // The data pane may go first at shut-down and take the view with it.
    QPointer<FaceWidget> guard(view);
    // The raw argument is ignored because it may already dangle. The QPointer turns null when Qt
    // destroys the view, so the deleter then does nothing; otherwise deleting the view also
    // removes it from its parent.
    return std::shared_ptr<FaceWidget>(view, [guard](FaceWidget*) {
        if (guard) delete guard.data();
    });
}

void CWPluginFace::addToDataArea(const std::shared_ptr<FaceWidget>& view) {
    QWidget* area = interface ? interface->dataArea : nullptr;
    if (!area || !view) return;
    QLayout* layout = area->layout();
    // Constructing the layout with the area as parent installs it there, so later views find it
    // through layout().
    if (!layout) layout = new QVBoxLayout(area);
    layout->addWidget(view.get());
}

// Builds the record in two passes, shape to dof by name and then dof to joint, and reads scale and
// offset from the joint. The skeleton is thus the source of the values, and a record that was
// dropped can be rebuilt from it. An existing record under the same id is replaced, which releases
// its view.
void CWPluginFace::addActorFace(int id, const std::shared_ptr<Skeleton>& skeleton,
                                const std::shared_ptr<MeshBuffer>& mesh) {
    ActorFace e;
    const std::array<FaceShape, 52>& shapes = faceShapes();
    if (skeleton) {
        const Skeleton& s = *skeleton;
        for (size_t i = 0; i < size_t(NUM_SHAPES); ++i)
            for (int d = 0; d < s.getNumDofs(); ++d) {
                const std::string name = s.getDofName(d);
                const char* const* names = shapes[i].dofNames;
                // Any of the three accepted names will do; the break makes the lowest matching dof
                // index win, whichever name it carries.
                if (name == names[0] || name == names[1] || name == names[2]) {
                    e.dofIndices[i] = d;
                    break;
                }
            }
        for (int k = 0; k < s.getNumJoints(); ++k) {
            const Joint& joint = s.joints[size_t(k)];
            // Scale and offset can describe a joint only when it depends on a single dof. A joint
            // with constant 0.1 and one influence of weight 1.5 yields offset 0.1 and scale 1.5.
            if (joint.influences.size() != 1) continue;
            const int d = joint.influences[0].dof;
            for (size_t i = 0; i < size_t(NUM_SHAPES); ++i)
                if (e.dofIndices[i] == d) {
                    e.offsets[i] = joint.mapConstant;
                    e.scales[i] = joint.influences[0].weight;
                    e.jointIndices[i] = k;
                    break;
                }
        }
    }
    e.usesDefaultModel = false;
    std::shared_ptr<MeshBuffer> model = mesh;
    if (!model) {
        // Loaded on first need and then shared: later actors without a mesh of their own use the
        // same buffer.
        if (!defaultFaceMesh) loadDefaultFaceModel();
        model = defaultFaceMesh;
        e.usesDefaultModel = true;
    }
    e.faceWidget = makeView(model);
    // Covers a view that ended up without a mesh after construction; it is switched to the default
    // model, and usesDefaultModel then steers paramChanged() to the built-in model's settings key.
    if (!e.faceWidget->getMesh()) {
        if (!defaultFaceMesh) loadDefaultFaceModel();
        e.faceWidget->setFaceMesh(defaultFaceMesh);
        e.usesDefaultModel = true;
        restoreScales(UiSettings::instance().getText("tracking/faceScales").toStdString());
    }
    // Taken before the move, since e no longer holds the view afterwards.
    std::shared_ptr<FaceWidget> view = e.faceWidget;
    faces[id] = std::move(e);
    addToDataArea(view);
}

// The reference points into the map: adding other actors leaves it valid, erasing this entry ends
// it. Call it without holding the actor lock, because it takes that lock itself to fetch the mesh.
ActorFace& CWPluginFace::faceOf(int id, const std::shared_ptr<Skeleton>& skeleton) {
    auto it = faces.find(id);
    if (it != faces.end()) return it->second;
    std::shared_ptr<MeshBuffer> mesh;
    if (std::shared_ptr<Shot> shot = Shot::getActiveShot()) {
        std::shared_lock<VellimMutex> lock(shot->actorLock);
        auto a = shot->findActor(id);
        // Copying the shared pointer keeps the mesh alive once the lock is released and the record
        // is being built.
        if (a != shot->skeletons.end() && a->second.character) mesh = a->second.character->baseMesh;
    }
    addActorFace(id, skeleton, mesh);
    return faces[id];
}

// Each output may be null and is written only on success. The shared lock ends on return, so
// callers can go on to editUnderActorLock(), which needs the same lock exclusively.
int CWPluginFace::selectedFaceActor(std::shared_ptr<Skeleton>* skeleton, std::vector<float>* pose, bool* hasPose) {
    const int a = selectedActorId();
    if (a == -1) return -1;
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return -1;
    std::shared_lock<VellimMutex> lock(shot->actorLock);
    auto it = shot->findActor(a);
    if (it == shot->skeletons.end()) return -1;
    const ShotActor& actor = it->second;
    if (!actor.skeleton || !actor.skeleton->hasBlendShapes()) return -1;
    if (skeleton) *skeleton = actor.skeleton;
    if (pose) *pose = actor.currentPose;
    // Reported separately so that a caller can ask whether a pose exists without having it copied.
    if (hasPose) *hasPose = !actor.currentPose.empty();
    return a;
}

void CWPluginFace::showBars(int shape, float x) {
    VellimFaceSlider* s = valueSliders[size_t(shape)];
    s->level = x;
    // The peak only rises here: levels 0.4, 0.9 and 0.6 in turn leave the level at 0.6 and the
    // peak at 0.9. zeroBars() is what brings it down again.
    if (x > s->peakLevel) s->peakLevel = x;
    s->update();
}

void CWPluginFace::zeroBars() {
    for (VellimFaceSlider* s : valueSliders) {
        s->level = 0;
        s->peakLevel = 0;
        s->update();
    }
}

void CWPluginFace::markUnsaved() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    // A live shot is left unmarked, so edits made while it is active do not raise the unsaved
    // state.
    if (!shot || shot->isLiveShot()) return;
    shot->needsSaving = true;
    if (interface) interface->setNeedsSaving(true);
}

namespace {

// Lets callers build views and repaint without holding the actor lock. Ids, modes and poses are
// copied, but skeletons and meshes are shared pointers: they stay alive, yet are still the shot's
// own objects.
std::vector<CWPluginFace::ActorView> copyActors(Shot& shot) {
    std::vector<CWPluginFace::ActorView> out;
    std::shared_lock<VellimMutex> lock(shot.actorLock);
    for (const auto& entry : shot.skeletons) {
        CWPluginFace::ActorView v;
        v.id = entry.first;
        v.skeleton = entry.second.skeleton;
        if (entry.second.character) v.mesh = entry.second.character->baseMesh;
        v.mode = entry.second.actorMode;
        v.pose = entry.second.currentPose;
        out.push_back(std::move(v));
    }
    return out;
}

} // namespace

void CWPluginFace::update() {
    // Qt does not support exceptions leaving a slot, so they are caught and logged here, as in the
    // other handlers.
    try {
        std::set<int> seen;
        std::shared_ptr<Shot> shot = Shot::getActiveShot();
        // Without an active shot the list is empty, nothing is marked as seen, and the sweep at
        // the end drops every record.
        const std::vector<ActorView> actors = shot ? copyActors(*shot) : std::vector<ActorView>();
        for (const ActorView& a : actors) {
            if (!a.skeleton || !a.skeleton->hasBlendShapes()) continue;
            if (a.mode != ACTOR_MODE_SCALING && a.mode != ACTOR_MODE_TRACKING) continue;
            const std::vector<float>& v = a.pose;
            // An empty or short pose skips the actor before it is marked as seen, so its record
            // and view go away below. Once a full pose is back, addActorFace() makes them again
            // from the skeleton.
            if (v.size() < size_t(NUM_SHAPES)) {
                zeroBars();
                continue;
            }
            seen.insert(a.id);
            // Must come before the lookup in the next statement, where operator[] would otherwise
            // insert a blank record with neither view nor indices.
            if (!faces.count(a.id)) addActorFace(a.id, a.skeleton, a.mesh);
            ActorFace& e = faces[a.id];
            if (!e.faceWidget) {
                logWarning("FacePanel: Really? We have face data but no face widget?");
                e.faceWidget = makeView(a.mesh);
                addToDataArea(e.faceWidget);
            }
            std::vector<float> x(size_t(NUM_SHAPES), 0.0f);
            for (size_t i = 0; i < size_t(NUM_SHAPES); ++i) {
                x[i] = activation(e, i, v, e.scales[i], e.offsets[i]);
                showBars(int(i), x[i]);
            }
            e.faceWidget->updateBlendShapes(x);
            e.faceWidget->update();
        }
        // Removes records of actors that left the shot, changed to another mode or have no usable
        // pose; erasing a record releases its view. erase() returns the next iterator, so the loop
        // advances by hand.
        for (auto it = faces.begin(); it != faces.end();) {
            if (seen.count(it->first))
                ++it;
            else
                it = faces.erase(it);
        }
    } catch (const std::exception& e) {
        logWarning("face panel: %s", e.what());
    }
}

bool CWPluginFace::editUnderActorLock(const std::function<void()>& edit) {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (!shot) return false;
    {
        // The lock covers only the edit. update() takes it again through copyActors(), so calling
        // it inside this block would request the same lock twice on one thread.
        std::unique_lock<VellimMutex> lock(shot->actorLock);
        edit();
    }
    markUnsaved();
    update();
    return true;
}

void CWPluginFace::paramChanged() {
    try {
        std::shared_ptr<Skeleton> skeleton;
        bool hasPose = false;
        const int a = selectedFaceActor(&skeleton, nullptr, &hasPose);
        if (a == -1) return;
        // Fetched before the edit, since faceOf() may take the actor lock.
        ActorFace& e = faceOf(a, skeleton);
        if (!hasPose) return;
        const bool edited = editUnderActorLock([&] {
            // All shapes are read back from the controls, not just the one that changed, so
            // sliders and boxes must already show this actor's values.
            for (size_t i = 0; i < size_t(NUM_SHAPES); ++i) {
                // The inverse of the factor 100 in restoreScales(): slider 125 gives scale 1.25.
                e.scales[i] = static_cast<float>(valueSliders[i]->value()) * 0.01f;
                e.offsets[i] = static_cast<float>(offsetBoxes[i]->value());
                if (Joint* j = shapeJoint(*skeleton, e, i)) {
                    j->mapConstant = e.offsets[i];
                    // Replaces the joint's single term as a whole, dof and weight together, so
                    // that the skeleton maps the dof with the same scale as the view.
                    j->influences[0] = Influence{e.dofIndices[i], e.scales[i]};
                }
            }
        });
        if (!edited) return;
        UiSettings& settings = UiSettings::instance();
        const QString list = QString::fromStdString(formatScales(e.scales));
        if (e.usesDefaultModel) {
            settings.writeValue("tracking/faceScales", list);
        } else {
            char key[64];
            // The key ends in the model's id in hexadecimal without leading zeros: an id of 26
            // gives "tracking/faceScales1a".
            std::snprintf(key, sizeof key, "tracking/faceScales%zx", size_t(e.scalesKey));
            // Keys per model are not known in advance, so one is defined the first time its
            // model's scales are stored.
            if (!settings.contains(key)) settings.defineText(key, QString());
            settings.writeValue(key, list);
        }
    } catch (const std::exception& ex) {
        logWarning("face panel: %s", ex.what());
    }
}

void CWPluginFace::setNeutralPose() {
    try {
        std::shared_ptr<Skeleton> skeleton;
        std::vector<float> v;
        bool hasPose = false;
        const int a = selectedFaceActor(&skeleton, &v, &hasPose);
        // The new offsets are computed from the current pose, so without one there is nothing to
        // do.
        if (a == -1 || !hasPose) return;
        ActorFace& e = faceOf(a, skeleton);
        for (size_t i = 0; i < size_t(NUM_SHAPES); ++i)
            if (validShape(e, i, v.size())) e.offsets[i] = -v[size_t(e.dofIndices[i])];
        editUnderActorLock([&] {
            const size_t n = std::min(v.size(), size_t(NUM_SHAPES));
            for (size_t i = 0; i < n; ++i) {
                // Keeps the box from emitting while the actor lock is held; a connected slot could
                // otherwise start another edit in the middle of this one.
                const QSignalBlocker block(offsetBoxes[i]);
                offsetBoxes[i]->setValue(double(e.offsets[i]));
                showBars(int(i), activation(e, i, v, e.scales[i], e.offsets[i]));
                if (validShape(e, i, v.size()))
                    if (Joint* j = shapeJoint(*skeleton, e, i)) j->mapConstant = e.offsets[i];
            }
        });
    } catch (const std::exception& ex) {
        logWarning("face panel: %s", ex.what());
    }
}

void CWPluginFace::resetOffsets() {
    try {
        std::shared_ptr<Skeleton> skeleton;
        std::vector<float> v;
        bool hasPose = false;
        const int a = selectedFaceActor(&skeleton, &v, &hasPose);
        if (a == -1) return;
        ActorFace& e = faceOf(a, skeleton);
        for (size_t i = 0; i < size_t(NUM_SHAPES); ++i) {
            e.offsets[i] = 0;
            // Blocked so that clearing the boxes one by one does not trigger an edit for each of
            // them while the rest still show old values.
            const QSignalBlocker block(offsetBoxes[i]);
            offsetBoxes[i]->setValue(0);
        }
        if (!hasPose) return;
        editUnderActorLock([&] {
            for (size_t i = 0; i < size_t(NUM_SHAPES); ++i) {
                // Uses the pose copied by selectedFaceActor(), so the bars show the effect of the
                // zero offset at once.
                showBars(int(i), activation(e, i, v, e.scales[i], 0.0f));
                if (validShape(e, i, v.size()))
                    if (Joint* j = shapeJoint(*skeleton, e, i)) j->mapConstant = 0.0f;
            }
        });
    } catch (const std::exception& ex) {
        logWarning("face panel: %s", ex.what());
    }
}

void CWPluginFace::resetScales() {
    try {
        std::shared_ptr<Skeleton> skeleton;
        std::vector<float> v;
        bool hasPose = false;
        const int a = selectedFaceActor(&skeleton, &v, &hasPose);
        if (a == -1) return;
        ActorFace& e = faceOf(a, skeleton);
        for (size_t i = 0; i < size_t(NUM_SHAPES); ++i) {
            e.scales[i] = 1.0f;
            // 100 on the slider is scale 1.
            valueSliders[i]->setValueBlocked(100, true);
        }
        if (!hasPose) return;
        editUnderActorLock([&] {
            for (size_t i = 0; i < size_t(NUM_SHAPES); ++i) {
                showBars(int(i), activation(e, i, v, 1.0f, e.offsets[i]));
                // Only the weight changes to 1; the joint's constant, and with it the shape's
                // offset, is kept.
                if (validShape(e, i, v.size()))
                    if (Joint* j = shapeJoint(*skeleton, e, i)) j->influences[0] = Influence{e.dofIndices[i], 1.0f};
            }
        });
    } catch (const std::exception& ex) {
        logWarning("face panel: %s", ex.what());
    }
}

void CWPluginFace::shotChanged() {
    try {
        // Records are found by actor id alone and hold dof and joint indices of one skeleton. An
        // id that also occurs in the new shot would otherwise keep the old shot's indices, so
        // clearing comes first, even when no shot follows.
        faces.clear();
        zeroBars();
        std::shared_ptr<Shot> shot = Shot::getActiveShot();
        if (!shot) return;
        for (const ActorView& a : copyActors(*shot))
            if (a.skeleton && a.skeleton->hasBlendShapes()) addActorFace(a.id, a.skeleton, a.mesh);
    } catch (const std::exception& e) {
        logWarning("face panel: %s", e.what());
    }
}

// Runs on the GUI thread for a queued pose. A single actor without a skeleton holds back the whole
// update, and the views stay as they were until a later one.
void CWPluginFace::receivedPoseSlot() {
    std::shared_ptr<Shot> shot = Shot::getActiveShot();
    if (shot)
        for (const ActorView& a : copyActors(*shot))
            if (!a.skeleton) return;
    update();
}

void CWPluginFace::focusedViewportChanged(CentralWindow*) { update(); }

void CWPluginFace::viewportCameraChanged(CentralWindow*) { update(); }

void CWPluginFace::playbackFrameChanged() {
    // Several frame changes before the event loop runs share one update: three calls in a row
    // queue one repaint, which reads the poses present when it runs.
    if (updateQueued) return;
    updateQueued = true;
    // The queued call returns to the event loop first, which lets the remaining panels handle the
    // frame. With this object as context, Qt discards the call if the panel is destroyed before
    // then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the update, so that a frame change arriving during it can queue the
            // next one.
            updateQueued = false;
            update();
        },
        Qt::QueuedConnection);
}
